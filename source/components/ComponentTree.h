#ifndef SOURCE_COMPONENTS_COMPONENTTREE_H
#define SOURCE_COMPONENTS_COMPONENTTREE_H

// Taking down a part of the component tree. A component's destructor leaves its
// registered subcomponents alive by design; whoever takes a tree down removes them.

namespace Application {

class DCComponent;

// Removes, and so destroys, every component registered below the component, deepest
// first, each through removeComponent() (which calls prepareToDestroy()). The component
// itself stays. An exception from a removal reaches the caller; what was removed before
// it stays removed, the rest stays registered.
void destroySubtree(DCComponent& component);

}  // namespace Application

#endif  // SOURCE_COMPONENTS_COMPONENTTREE_H
