// The desktop platform this interface is built into. The window that embeds it
// is a GTK and WebKitGTK program, so that platform is Linux; index.html's
// static header names it too (a test keeps the two alike).

export const PLATFORM_NAME = "Linux";

/**
 * Where the installed program may live: what the backend counts as an
 * installed location (a home folder's entries written with "~").
 */
export const INSTALL_FOLDERS: readonly string[] = ["/usr", "/usr/local", "/opt", "~/.local", "~/Applications"];
