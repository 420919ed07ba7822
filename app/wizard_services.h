// The wizard window's services in the real program: the HTTP library, the
// setup dictionary, the analytics events, the running product, the shell,
// the install controller and the download manager's counters.

#ifndef APP_WIZARD_SERVICES_H_
#define APP_WIZARD_SERVICES_H_

#include <functional>
#include <memory>

#include "install/install_controller.h"
#include "ui/main_wnd_services.h"

namespace korvel {

class CDownloadManager;
class SetupOptions;

class WizardServices : public MainWndServices {
 public:
  // `downloads` and `options` must outlive the services.
  WizardServices(CDownloadManager& downloads, const SetupOptions& options);
  ~WizardServices() override;

  // The install controller, made on the first startInstall.
  InstallController* controller() { return controller_.get(); }

  // Replaces how the controller ends the process (tests that run the
  // wizard inside their own process). Set before the first startInstall.
  void setExitFunction(std::function<void(int)> exit);

  void initNetworking() override;
  void fetchSetupDictionary(InstallState& state) override;
  void initTelemetry(bool testEnvironment,
                     const std::string& productId) override;
  void reportStart() override;
  void reportInstallClick() override;
  void reportProgressMilestone(int32_t milestone, uint32_t intervalMs) override;
  void reportWindowClose(int32_t lastAction, int32_t percent) override;
  void shutDownProductAtStart() override;
  bool shutDownProductBeforeInstall(CMainWnd& window) override;
  void openWebPage(const std::string& url) override;
  bool programFilesFolder(std::string* path) override;
  bool browseForFolder(const std::string& title, std::string* path) override;
  void startInstall(CMainWnd& window, bool confirmed) override;
  void launchProduct(CMainWnd& window) override;
  int32_t progressBytes() override;
  int32_t totalBytes() override;
  uint32_t tickCount() override;

 private:
  InstallController& controllerFor(CMainWnd& window);

  CDownloadManager& downloads_;
  const SetupOptions& options_;
  std::unique_ptr<InstallController> controller_;
  std::function<void(int)> exit_;
};

}  // namespace korvel

#endif  // APP_WIZARD_SERVICES_H_
