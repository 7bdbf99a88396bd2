#pragma once

#include <optional>

#include "internal/collect/darwin/catalog.h"
#include "internal/collect/darwin/env.h"

namespace corvane::collect::darwin {

// The collector "management": what lets an organisation administer this Mac from afar.
// Enrolment in device management, the configuration profiles, and the fleet and
// configuration-management agents of the agents catalog.
class Management {
 public:
  explicit Management(Env& env)
      : daemon_(env.daemon),
        commands_(env.commands),
        apps_(env.apps),
        targets_(env.targets),
        detector_(env) {}

  Collection Collect(const Ctx& ctx);

 private:
  const Daemon& daemon_;
  const Commands& commands_;
  Apps& apps_;
  Targets& targets_;
  Detector detector_;
};

// The "mdm_enrollment" item of a status; none when neither DEP nor MDM enrolment is on.
std::optional<Item> EnrollmentItem(const EnrollmentStatus& s);
// The "mdm_profile" item of a profile; none for a profile without identity and for the
// system's own managed settings.
std::optional<Item> ProfileItem(const Profile& p);

}  // namespace corvane::collect::darwin
