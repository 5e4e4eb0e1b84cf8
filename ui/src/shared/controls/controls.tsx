// The shared controls. Each takes extra styling from its caller: a class name is added after
// the control's own, and inline style given by the caller wins over the control's own value
// for the same property (the sign-in button narrows its gap that way).
import type { ButtonHTMLAttributes, HTMLAttributes } from "react";

function classes(...names: (string | undefined | false)[]): string {
  return names.filter(Boolean).join(" ");
}

export type ButtonVariant = "default" | "secondary";
export type ButtonSize = "default";

export type ButtonProps = ButtonHTMLAttributes<HTMLButtonElement> & {
  variant?: ButtonVariant;
  size?: ButtonSize;
};

export function Button({ variant = "default", size = "default", className, type = "button", ...rest }: ButtonProps) {
  return <button type={type} className={classes("btn", `btn-${variant}`, `btn-size-${size}`, className)} {...rest} />;
}

type DivProps = HTMLAttributes<HTMLDivElement>;

export function Card({ className, ...rest }: DivProps) {
  return <div className={classes("card", className)} {...rest} />;
}

export function CardHeader({ className, ...rest }: DivProps) {
  return <div className={classes("card-header", className)} {...rest} />;
}

export function CardTitle({ className, ...rest }: HTMLAttributes<HTMLHeadingElement>) {
  // A card's title is the heading of the screen it fills (sign-in, setup, offline).
  return <h1 className={classes("card-title", className)} {...rest} />;
}

export function CardDescription({ className, ...rest }: HTMLAttributes<HTMLParagraphElement>) {
  return <p className={classes("card-description", className)} {...rest} />;
}

export function CardContent({ className, ...rest }: DivProps) {
  return <div className={classes("card-content", className)} {...rest} />;
}

export type AlertVariant = "destructive";

export function Alert({ variant = "destructive", className, ...rest }: DivProps & { variant?: AlertVariant }) {
  return <div role="alert" className={classes("alert", `alert-${variant}`, className)} {...rest} />;
}
