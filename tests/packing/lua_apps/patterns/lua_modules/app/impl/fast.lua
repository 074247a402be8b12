return {name = "fast"}
