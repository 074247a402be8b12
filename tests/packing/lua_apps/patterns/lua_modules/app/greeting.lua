return {text = "hello from a file on disk"}
