return { name = "check" }
