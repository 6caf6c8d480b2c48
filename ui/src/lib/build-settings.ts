// Settings fixed when the interface is built, under the names the backend and
// the release scripts already use (Vite passes NEXT_PUBLIC_* through).

const env = import.meta.env;

/**
 * The vendor account service, used as given (paths are appended to it). The
 * fallback can never resolve: a build without the setting fails visibly rather
 * than sending tokens to a guessed host.
 */
export const AUTH_SERVER_URL: string = env.NEXT_PUBLIC_AUTH_SERVER_URL || "https://account.mossling.invalid";

/** The model behind the managed provider; its reference is "mossling-managed/" + this id. */
export const MANAGED_MODEL_ID: string = env.NEXT_PUBLIC_MOSSLING_MANAGED_MODEL_ID || "us.anthropic.claude-sonnet-4-6";

/** The credit in US dollars that comes with an account. */
export const MANAGED_CREDIT_USD: string = env.NEXT_PUBLIC_MOSSLING_MANAGED_CREDIT_USD || "20";
