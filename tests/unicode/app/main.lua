-- Prints what the application was handed, and writes and reads back a file whose name
-- holds the first argument, in its private directory.
for i = 0, #arg do print(("arg[%d]=[%s]"):format(i, arg[i])) end
print("temp=[" .. qir.temp .. "]")
print("progname=[" .. os.getenv("QIR_PROGNAME") .. "]")
local name = qir.temp .. "\\" .. arg[1] .. ".txt"
local f = assert(io.open(name, "wb"))
f:write(arg[2])
f:close()
f = assert(io.open(name, "rb"))
print("file=[" .. f:read("a") .. "]")
f:close()
os.remove(name)
