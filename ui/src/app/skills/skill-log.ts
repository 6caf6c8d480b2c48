import { createLogger } from "@/lib/backend";

export const log = createLogger("skills-view", "skills-view");

export const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
