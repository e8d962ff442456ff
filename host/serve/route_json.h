// What the runtime's routes share: JSON answers and the fields of a
// request's body.
#pragma once

#include "host/serve/http.h"

#include <nlohmann/json.hpp>
#include <string>

namespace kivhost::serve {

using Json = nlohmann::json;

std::string Dump(const Json& j);
// Answers status with j as its body.
void Send(http::Response& res, int status, const Json& j);
// The body as a JSON object; answers 400 when it is none.
bool BodyObject(const http::Request& req, http::Response& res, Json* out);
// A whole number field within [min, max]; false when missing or outside.
bool IntegerField(const Json& j, const char* key, long min, long max, long* out);
// A text field, or fallback when missing (or not text).
std::string TextField(const Json& j, const char* key, const char* fallback);

}  // namespace kivhost::serve
