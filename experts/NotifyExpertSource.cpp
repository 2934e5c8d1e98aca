#include "experts/NotifyExpertSource.h"

#include "experts/ExpertManager.h"

NotifyExpertSnapshot TakeNotifyExpertSnapshot(const zr::kel::SmartPtr<ExpertManager>& manager) {
    NotifyExpertSnapshot snapshot;
    snapshot.manager = std::make_shared<zr::kel::SmartPtr<ExpertManager>>(manager);
    snapshot.lastInitialization = manager->GetLastInitializationTime();
    // A record that has its expert keeps it, unchanged, while the manager reference is held.
    for (const ExpertManager::PluginPtr& record : ExpertManager::GetExpertList()) {
        IvqSysExpert* expert = record->Expert();
        if (expert == nullptr) continue;
        snapshot.experts.push_back({record->ProgrammaticName(), ComPtr<IvqSysExpert>(expert)});
    }
    return snapshot;
}
