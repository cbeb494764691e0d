#ifndef SOURCE_PURGING_PURGERTASK_H
#define SOURCE_PURGING_PURGERTASK_H

// The kind of task the factories make for purgers: a scheduled task (PresetTask) that
// offers every "ACTION FREQUENCY" including "ALWAYS", can be renamed, and leaves the
// run itself (scheduledTimeSlice) to its subclass.
//
// A purger that serves its manager only as the source of defaults (the DEFAULT section
// of "PURGERS", see PurgerManager) is marked so before it is initialised: it never
// joins a worker, so it never runs, whatever its "THREAD NAME" says; the name is kept as
// the others' default all the same.
//
// Threads: as PresetTask.

#include <string>

#include "threads/PresetTask.h"

namespace Application {

class PurgerTask : public PresetTask {
 public:
  // owner: not owned (the purger manager). Visible; finest frequency 0 ("ALWAYS").
  PurgerTask(const KeyLocation& location, DCObject* owner, const std::string& name,
             bool autoDelete);

  std::string type() const override;  // "PurgerTask"
  bool isType(const std::string& name) const override;
  bool canRename() const override;  // true

  // Marks the purger as its manager's source of defaults; call before initialize().
  PurgerTask& markAsDefaultsOnly() {
    defaultsOnly_ = true;
    return *this;
  }
  bool isDefaultsOnly() const { return defaultsOnly_; }

  // A defaults-only purger takes "THREAD NAME" as a value only, without joining the
  // worker; everything else as PresetTask.
  PurgerTask& parameterModified(DCParameter& parameter) override;
  std::string modifyParameter(const std::string& name, const std::string& value,
                              bool keepStore) override;

 private:
  bool defaultsOnly_ = false;  // set before initialisation, then only read
};

}  // namespace Application

#endif  // SOURCE_PURGING_PURGERTASK_H
