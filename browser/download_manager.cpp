#include "browser/download_manager.h"

DownloadManager* DownloadManager::instance_ = nullptr;

DownloadManager* DownloadManager::GetInstance() {
  if (!instance_) instance_ = new DownloadManager();
  return instance_;
}

void DownloadManager::DestroyInstance() {
  delete instance_;
  instance_ = nullptr;
}
