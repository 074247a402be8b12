return { name = "posix file system" }
