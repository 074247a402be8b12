-- lyaml packed for Windows: its C module yaml (libyaml linked in: the scanner, the parser
-- and the emitter) and its Lua modules (lyaml.load and lyaml.dump over them). The
-- source's own specs need a test framework Debian does not carry; these checks cover
-- the same ground: values of each kind, several documents, a round trip, an error of the
-- parser, UTF-8 text.
local lyaml = require "lyaml"
local yaml = require "yaml"
local checks = require "checks"
local check = checks.check

check("the C module names its version", type(yaml.version) == "string" and yaml.version:find("6.2.8", 1, true))

local doc = "name: demo\nlist:\n  - 1\n  - two\n  - 3.5\nnested:\n  flag: true\n  empty: ~\n"
local t = lyaml.load(doc)
check("a string", t.name == "demo")
check("a sequence of an integer, a string and a float", t.list[1] == 1 and t.list[2] == "two" and t.list[3] == 3.5)
check("a boolean", t.nested.flag == true)
check("a null", t.nested.empty == lyaml.null)

local back = lyaml.load(lyaml.dump({t}))
check("a document dumped and loaded again", back.name == "demo" and back.list[2] == "two" and back.list[3] == 3.5 and
  back.nested.flag == true)

local docs = lyaml.load("--- 1\n--- two\n", {all = true})
check("several documents", #docs == 2 and docs[1] == 1 and docs[2] == "two")

local ok, err = pcall(lyaml.load, "key: [unclosed")
check("a parser error is raised", not ok and tostring(err):find("did not find expected", 1, true))

local kinds = {}
for token in yaml.scanner("a: b") do kinds[#kinds + 1] = token.type end
check("the scanner's tokens", kinds[1] == "STREAM_START" and kinds[#kinds] == "STREAM_END")

check("UTF-8 text", lyaml.load('text: "\\u00e9t\\u00e9"').text == "\xc3\xa9t\xc3\xa9")

checks.passed("yaml")
