#ifndef SOURCE_COMPONENTS_DCPREDEFINEDPARAMETER_H
#define SOURCE_COMPONENTS_DCPREDEFINEDPARAMETER_H

// A parameter whose value must be one of a fixed list (days of the week, priority
// names, frequencies). The list is shown by the listing in the order of addValue.

#include <set>
#include <string>
#include <vector>

#include "components/DCParameter.h"

namespace Application {

class DCPredefinedParameter : public DCParameter {
 public:
  using DCParameter::DCParameter;

  DCPredefinedParameter& addValue(const std::string& text);
  DCPredefinedParameter& removeValues();
  DCPredefinedParameter& removeValueRestrictions();
  bool isRestricted() const { return restricted_; }
  const std::vector<std::string>& displayList() const { return displayList_; }

  std::string isValidValue(const std::string& text) const override;
  std::string asString() const override;

 private:
  std::set<std::string> allowedValues_;
  std::vector<std::string> displayList_;
  bool restricted_ = true;
};

}  // namespace Application

#endif  // SOURCE_COMPONENTS_DCPREDEFINEDPARAMETER_H
