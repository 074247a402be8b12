-- hello: a small application packed with qirpack. It greets through a module of its
-- archive (lib/greet.lua), shows a data file of its archive (data/banner.txt), prints
-- its arguments one per line between brackets, so that blanks and quotes show, and
-- exits with the number of its arguments as its status.
local greet = require("lib.greet")

io.write(assert(qir.read("data/banner.txt")))
print(greet.line(#arg))
for i = 1, #arg do
  print(greet.argument(i, arg[i]))
end
os.exit(#arg)
