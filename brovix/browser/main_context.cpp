/*
 * Construction stores this context in an atomic pointer, destruction clears it, and Get reads it.
 */
#include "brovix/browser/main_context.h"

#include <atomic>

namespace client {
namespace {
std::atomic<MainContext*> g_main_context{nullptr};
}  // namespace

MainContext* MainContext::Get() { return g_main_context.load(); }
MainContext::MainContext() { g_main_context = this; }
MainContext::~MainContext() { g_main_context = nullptr; }

}  // namespace client
