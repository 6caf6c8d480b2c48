import type { ComponentProps } from "react";
import { cn } from "@/lib/utils";

// A plain disclosure element: the browser handles keyboard and state.
export function Collapsible(props: ComponentProps<"details">) {
  return <details {...props} />;
}

export function CollapsibleTrigger({ className, ...props }: ComponentProps<"summary">) {
  return <summary className={cn("cursor-pointer list-none [&::-webkit-details-marker]:hidden", className)} {...props} />;
}

export function CollapsibleContent(props: ComponentProps<"div">) {
  return <div {...props} />;
}
