return {name = "default"}
