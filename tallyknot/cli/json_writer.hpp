#pragma once
// The tool's one JSON layout: two-space indentation, " : " between key and value,
// keys in byte order, "/" written as "\/", other text as UTF-8.

#include <nlohmann/json_fwd.hpp>
#include <stdexcept>
#include <string>

namespace tallyknot {

// A value the layout cannot write (text that is not UTF-8, a number that is not
// finite). what() explains which.
class JSONEncodingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The document without a final line end. Throws JSONEncodingError.
std::string prettyJSON(const nlohmann::json& value);

}  // namespace tallyknot
