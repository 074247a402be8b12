return { name = "sql" }
