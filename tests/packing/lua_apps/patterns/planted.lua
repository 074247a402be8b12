-- In the current folder: a packed program must never load it in place of a module.
error("planted.lua was loaded")
