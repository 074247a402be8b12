-- The project's own rockspec for lyaml (Debian's lua-yaml): the source's
-- lyaml-6.2.8-1.rockspec is of build type command (its build runs the source's own Lua
-- build script), which qirpack does not run. This one builds the same modules as the
-- source's lukefile describes them: the C module yaml over libyaml, and the Lua modules
-- of lib/lyaml. libyaml is the external dependency YAML: YAML_DIR names a folder whose
-- include/ holds yaml.h and whose lib/ holds a static libyaml.a built for Windows x64
-- (YAML_DECLARE_STATIC: its functions are linked in, not imported from a DLL).
package = "lyaml"
version = "6.2.8-1"

description = {
   summary = "libYAML binding for Lua",
   license = "MIT/X11",
}

dependencies = {
   "lua >= 5.1, < 5.5",
}

external_dependencies = {
   YAML = { library = "yaml" },
}

build = {
   type = "builtin",
   modules = {
      yaml = {
         sources = { "ext/yaml/yaml.c", "ext/yaml/emitter.c", "ext/yaml/parser.c", "ext/yaml/scanner.c" },
         defines = { 'PACKAGE="lyaml"', 'VERSION="6.2.8"', "NDEBUG", "YAML_DECLARE_STATIC" },
         incdirs = { "$(YAML_INCDIR)" },
         libdirs = { "$(YAML_LIBDIR)" },
         libraries = { "yaml" },
      },
      lyaml = "lib/lyaml/init.lua",
      ["lyaml.explicit"] = "lib/lyaml/explicit.lua",
      ["lyaml.functional"] = "lib/lyaml/functional.lua",
      ["lyaml.implicit"] = "lib/lyaml/implicit.lua",
   },
}
