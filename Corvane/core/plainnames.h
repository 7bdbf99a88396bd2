#pragma once

// Everyday names for the daemon's items, for owners who know programs by the names they see:
// the name of an item, who signed it, how a start-up item starts and a finding's title.
#include <optional>
#include <string>

#include "Corvane/core/models.h"

namespace corvane::app {

std::string displayName(const Item& item);
std::string protectionName(const Item& item);
std::string protectionExplanation(const Item& item);
std::string secretName(const Item& item);
std::optional<std::string> programPath(const Item& item);
std::optional<std::string> signerOrganisation(const Signer& signer);
std::optional<std::string> companyName(const Signer& signer);
std::string signerPhrase(const Item& item);
std::string startupKindPhrase(const Kind& kind);
std::string findingTitle(const Alert& alert);

}  // namespace corvane::app
