-- The application of the host's end-to-end test: arg[1] chooses what it does.
local varargs = table.pack(...)

local modes = {}

-- Every argument between brackets, the launcher's own at negative indices; then
-- whether the chunk's varargs equal arg[1..n].
function modes.args()
  print("count=" .. #arg)
  for i = -1, #arg do
    if arg[i] ~= nil then print(("%d=[%s]"):format(i, arg[i])) end
  end
  local same = varargs.n == #arg
  for i = 1, #arg do same = same and varargs[i] == arg[i] end
  print("varargs=" .. tostring(same))
  print("QIR_ARGV_0=[" .. os.getenv("QIR_ARGV_0") .. "]")
  print("QIR_ARGV_1=[" .. tostring(os.getenv("QIR_ARGV_1")) .. "]")
end

function modes.exit()
  os.exit(tonumber(arg[2]))
end

function modes.error()
  error("boom from the test application")
end

function modes.modules()
  local util = require("lib.util")
  local pkg = require("pkg")
  local deep = require("pkg.deep.mod")
  print(util.name, pkg.name, deep.name, require("lib.util") == util)
  io.write(assert(qir.read("data/lines.txt")))
  print(qir.read("data/absent.txt"))
end

function modes.missing()
  require("no.such.mod")
end

-- The search path at run time: empty at start, whatever the environment says; what the
-- program puts in front (arg[2]) is searched from disk after the archive, whose
-- module of the same name wins.
function modes.path()
  print("path=[" .. package.path .. "] cpath=[" .. package.cpath .. "]")
  package.path = arg[2] .. "\\?.lua;" .. package.path
  print(require("ondisk").where, package.searchpath("ondisk", package.path))
  print(require("lib.util").name)
end

function modes.broken()
  require("lib.broken")
end

-- Writes an archive entry into the private directory and prints the file's path.
function modes.extract()
  local data = assert(qir.read(arg[2]))
  local path = qir.temp .. "\\" .. arg[3]
  local file = assert(io.open(path, "wb"))
  file:write(data)
  file:close()
  print(path)
end

function modes.temp()
  print(qir.temp)
  print(os.getenv("QIR_TEMP"))
end

-- The standard streams: stdin in text mode (CR LF read as LF, the input ends at 0x1A)
-- or, with arg[2] "binary", in binary mode; then stdout in text mode, then in binary mode.
function modes.streams()
  if arg[2] == "binary" then qir.binary(io.stdin) end
  local input = io.read("a")
  io.write("in:", (input:gsub(".", function(c) return " " .. c:byte() end)), "\n")
  io.write("text\n")
  io.stdout:flush()
  assert(qir.binary(io.stdout) == io.stdout)
  io.write("binary\n")
end

local run = modes[arg[1]] or error("unknown mode " .. tostring(arg[1]))
run()
