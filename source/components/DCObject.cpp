/*
 * Keeps the parent pointer without owning it and ends the chain of isType calls.
 */
#include "components/DCObject.h"

namespace Application {

DCObject::DCObject(DCObject* owner) : owner_(owner) {}

DCObject::~DCObject() = default;

std::string DCObject::type() const { return "DCObject"; }

bool DCObject::isType(const std::string& name) const { return name == "DCObject"; }

}  // namespace Application
