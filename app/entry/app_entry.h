#pragma once

class QQmlApplicationEngine;

namespace murvello {

// Loads the app's screens into the engine the runner created. Returns false when
// the root screen could not be created.
bool startApp(QQmlApplicationEngine& engine);

}  // namespace murvello
