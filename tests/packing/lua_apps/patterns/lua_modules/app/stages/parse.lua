return { name = "parse" }
