#pragma once

namespace tollgard::service {

// Snapshot of frps as the last synchronisation pass saw it. Zero at creation.
struct FrpsRuntime {};

}  // namespace tollgard::service
