#ifndef SOURCE_COMPONENTS_DCOBJECT_H
#define SOURCE_COMPONENTS_DCOBJECT_H

// The root of every node of the running system's tree: it knows its owner and its
// type name. Not copyable: a node is addressed by its identity.

#include <string>

namespace Application {

class DCObject {
 public:
  // owner: the node that holds this one (null for the root); not owned, never deleted.
  explicit DCObject(DCObject* owner = nullptr);
  virtual ~DCObject();

  DCObject(const DCObject&) = delete;
  DCObject& operator=(const DCObject&) = delete;

  // One-time set-up after construction; every concrete class provides it.
  virtual DCObject& initialize() = 0;
  // The type name, as a rule the class name. "DCObject" here.
  virtual std::string type() const;
  // Whether the name (exact, case-sensitive) is the type name of this class or of
  // one of its bases. Each class compares with its own literal name, then asks its base.
  virtual bool isType(const std::string& name) const;

  DCObject* owner() const { return owner_; }

 private:
  DCObject* owner_;  // not owned: the parent that created this node
};

}  // namespace Application

#endif  // SOURCE_COMPONENTS_DCOBJECT_H
