-- Shared by every spec: luassert with its spies and stubs, given to each spec.
return {
  assert = require "luassert",
  spy = require "luassert.spy",
  stub = require "luassert.stub",
}
