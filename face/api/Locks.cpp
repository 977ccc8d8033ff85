/*
 * Defines the engine's four shared mutexes, once for the whole library.
 */
#include "face/api/Locks.h"

std::mutex g_engineMutex;
std::mutex g_detectMutex;
std::mutex g_alignMutex;
std::mutex g_recognizeMutex;
