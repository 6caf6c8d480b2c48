// Shown instead of everything else when the application does not run from an
// installed location.

import { Fragment } from "react";
import { INSTALL_FOLDERS } from "@/lib/platform";

/** "a, b, c or d", each folder in monospace. */
function FolderList() {
  return (
    <>
      {INSTALL_FOLDERS.map((folder, index) => (
        <Fragment key={folder}>
          {index === 0 ? "" : index === INSTALL_FOLDERS.length - 1 ? " or " : ", "}
          <code className="font-mono">{folder}</code>
        </Fragment>
      ))}
    </>
  );
}

export function MoveToApplications() {
  return (
    <main className="flex min-h-screen flex-col items-center justify-center gap-4 px-8 text-center">
      <span className="emoji-font text-5xl" aria-hidden="true">
        {"\u{1F4C1}"}
      </span>
      <h1 className="text-2xl font-bold">Install Mossling</h1>
      <p className="max-w-md text-sm text-ink-secondary">
        Mossling needs to run from where programs are installed. Please install <strong>mossling</strong> under{" "}
        <FolderList /> and relaunch it.
      </p>
    </main>
  );
}
