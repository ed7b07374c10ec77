#pragma once
// The sockets that spawn instances of a template: an Accept=yes socket starts an instance of
// PREFIX@.service for each connection, PREFIX being its own name before ".socket" (before "@"
// for an instance of a socket template). systemd shows no tie between them until a connection
// comes (Triggers= and the template's TriggeredBy= are empty; Service= is ignored for such a
// socket: on 252, 257 and 262 alike), so the tie is found from the names.

#include <string>
#include <string_view>
#include <vector>

#include "unit/removal_plan.h"
#include "unit/systemctl.h"

namespace unit {

/// The sockets that may spawn instances of `templateName` ("echo@.service"): "echo.socket", and
/// each loaded instance of a socket template "echo@X.socket" in `listSocketsOutput` (the output
/// of listSocketUnitsArgs). Empty for a name that is no service template.
std::vector<std::string> spawningSocketCandidates(std::string_view templateName,
                                                  std::string_view listSocketsOutput);

/// Those of `sockets` (as `systemctl show` gives them for spawningSocketQuestion) that spawn
/// instances of `templateName`: loaded, Accept=yes, named after it, and listening (or on their
/// way up or down) or enabled, so that a connection, now or after the next boot, finds the
/// template gone.
std::vector<std::string> socketsThatSpawn(std::string_view templateName,
                                          const std::vector<Properties>& sockets);

}  // namespace unit
