return { name = "app.json" }
