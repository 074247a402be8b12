-- Found at run time through the path the program sets itself.
return {add = function(a, b) return a + b end}
