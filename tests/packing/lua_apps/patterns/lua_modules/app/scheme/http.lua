return {name = "http"}
