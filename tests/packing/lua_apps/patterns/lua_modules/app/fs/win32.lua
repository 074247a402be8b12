return { name = "windows file system" }
