return { name = "fast" }
