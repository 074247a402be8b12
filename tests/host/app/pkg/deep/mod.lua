-- A module two folders down, loaded as pkg.deep.mod; it uses its sibling package.
return { name = "deep+" .. require("pkg").name }
