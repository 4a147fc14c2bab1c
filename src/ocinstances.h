// ocinstances.h -- the global instances: built in start-up order, freed in shutdown order
#pragma once

// Everything from debug on (display, landscape, input, menu, scene, protocol,
// perlin, console, the map root); error and config come first, and the rc
// file is read before this, since debug follows its settings.
void createInstances();
// Frees what shutdown frees, the connection excepted: debug outlives the
// instances whose destructors write debug lines, then error and config go.
// Protocol, console and the map tree stay until the process ends.
void deleteInstances();
