#pragma once

// The seam the end-to-end tests drive the real client through. Built into data/app.so only
// with -DNALVO_TEST_HOOKS=ON (the default of Debug trees); a release build has none of it and
// reads none of these variables.
//
//   NALVO_TEST_SERVICE_ORIGIN  https origin the client talks to instead of the built-in one
//   NALVO_TEST_REALTIME_PORT   the realtime link's port on that origin's host
//   NALVO_TEST_CA_FILE         a PEM file of certificate authorities trusted besides the
//                              system's (certificates are still verified)
//   NALVO_TEST_AUTOMATION      path of a local socket the test listens on: the client connects
//                              and answers one JSON command per line (see automation_hook.cpp)
//   NALVO_TEST_PRESS_FALLBACK_EXIT   presses the exit button of the view shown when start-up
//                              cannot go on (the launcher test of many concurrent starts)

#if NALVO_TEST_HOOKS

#include "libs/reactive/providers.h"

#include <QWidget>

class QPushButton;

#include <vector>

namespace nalvo::automation {

// Before any connection: trusts NALVO_TEST_CA_FILE.
void prepareProcess();
// Overrides pointing the services at NALVO_TEST_SERVICE_ORIGIN (none when it is unset).
std::vector<Override> serviceOverrides();
// Start-up stopped and shows its fallback view: presses that view's exit button on the next
// loop turn when NALVO_TEST_PRESS_FALLBACK_EXIT is set.
void fallbackShown(QPushButton* exitButton);
// Connects to NALVO_TEST_AUTOMATION (when set) and serves its commands for the process's life.
void start(QWidget* root, ProviderContainer& providers);

} // namespace nalvo::automation

#endif
