return { value = "found by name" }
