/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly NEXT_PUBLIC_AUTH_SERVER_URL?: string;
  readonly NEXT_PUBLIC_MOSSLING_MANAGED_MODEL_ID?: string;
  readonly NEXT_PUBLIC_MOSSLING_MANAGED_CREDIT_USD?: string;
}
