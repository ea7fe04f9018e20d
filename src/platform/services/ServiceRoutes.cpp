/*
 * Holds one process-wide set of routes behind a mutex; callers invoke their own copy's functions
 * without the lock.
 */
#include "platform/services/ServiceRoutes.h"

#include <mutex>

namespace ServiceRoutes {

namespace {
std::mutex g_mutex;
Routes g_routes;
}  // namespace

void set(Routes routes) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_routes = std::move(routes);
}

Routes current() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_routes;
}

}  // namespace ServiceRoutes
