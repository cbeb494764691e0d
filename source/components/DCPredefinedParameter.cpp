/*
 * Checks a value against a set for exact matches, while a parallel list keeps insertion order and
 * repeats for the listing.
 */
#include "components/DCPredefinedParameter.h"

namespace Application {

DCPredefinedParameter& DCPredefinedParameter::addValue(const std::string& text) {
  allowedValues_.insert(text);
  // The listing shows what was added, repeats included.
  displayList_.push_back(text);
  return *this;
}

DCPredefinedParameter& DCPredefinedParameter::removeValues() {
  allowedValues_.clear();
  displayList_.clear();
  return *this;
}

DCPredefinedParameter& DCPredefinedParameter::removeValueRestrictions() {
  // The values stay listed; only the check against them stops.
  restricted_ = false;
  return *this;
}

std::string DCPredefinedParameter::isValidValue(const std::string& text) const {
  // With no values added, the base type check decides; otherwise that check is skipped and a
  // listed text passes whatever the type.
  if (restricted_ && !allowedValues_.empty()) {
    return allowedValues_.count(text) != 0 ? std::string() : "Parameter value is invalid";
  }
  return DCParameter::isValidValue(text);
}

std::string DCPredefinedParameter::asString() const {
  std::string line = DCParameter::asString();
  line += restricted_ ? "//" : "##1";
  for (const std::string& value : displayList_) {
    line += " '";
    line += value;
    line += "'";
  }
  return line;
}

}  // namespace Application
