#include "components/ComponentTree.h"

#include <map>
#include <string>

#include "components/DCComponent.h"

namespace Application {

void destroySubtree(DCComponent& component) {
  // A copy: each removal changes the component's map.
  const std::map<std::string, DCComponent*> children = component.components();
  for (const auto& [name, child] : children) {
    destroySubtree(*child);
    component.removeComponent(name);
  }
}

}  // namespace Application
