// The download-manager window singleton. A placeholder: it lists and runs no download yet.
#pragma once

class DownloadManager {
 public:
  static DownloadManager* GetInstance();
  static void DestroyInstance();

  bool is_download_in_progress() const { return false; }
  void show_download_manager() {}

 private:
  DownloadManager() = default;
  static DownloadManager* instance_;
};
