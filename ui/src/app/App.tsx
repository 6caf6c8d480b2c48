import { AppStoreProvider } from "@/state";
import { Page } from "./page";
import { AppUpdateBanner, PendingReleaseNotesDialog } from "./update/update-slots";

// The page's main component: it owns the one store for the life of the page.
// The screens of each mode hang below it.
export default function App() {
  return (
    <AppStoreProvider>
      <Page updateBanner={<AppUpdateBanner />} whatsNew={<PendingReleaseNotesDialog />} />
    </AppStoreProvider>
  );
}
