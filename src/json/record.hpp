#pragma once

// The JSON forms of records and values: writing (`write`, `to_json`), reading a portal body
// (`read_body`), decoding a command argument (`decode_value`) and the texts of their messages.

#include "json/decode.hpp"
#include "json/describe.hpp"
#include "json/reader.hpp"
#include "json/text.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
