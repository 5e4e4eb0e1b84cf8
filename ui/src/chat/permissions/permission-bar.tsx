// Draws nothing until the permission views land.
export function PermissionBar() {
  return null;
}
