return { name = "pkg" }
