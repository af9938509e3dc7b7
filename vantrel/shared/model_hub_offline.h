#pragma once

// The package-wide switch that forbids the speech package to reach the network. Off when the
// process starts; only setOfflineMode changes it.
namespace vantrel::ModelHub {

bool isOfflineMode();
void setOfflineMode(bool offline);

}  // namespace vantrel::ModelHub
