// The notices that qirpack --licenses prints: THIRD-PARTY.md as the build writes it from
// the component list (natives/notices.py), compiled into the tool.
#pragma once

#include <string_view>

std::string_view third_party_notices();
