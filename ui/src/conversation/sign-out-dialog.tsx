// Signing out ends the relay connection and leaves the screen, so both places that offer it ask
// first; a stray click beside the settings gear must not cost the user the session.
import { addStrings, translate } from "../shared/i18n/i18n";
import { ConfirmDialog } from "../shared/controls/confirm-dialog";
import { signOut } from "./sign-out";

addStrings({
  "signOut.title": { ru: "Выйти из аккаунта?", en: "Sign out?" },
  "signOut.desc": {
    ru: "Чаты останутся в сервисе, компьютер останется привязанным.",
    en: "Your chats stay in the service and this computer stays paired.",
  },
});

export function SignOutDialog({ onCancel }: { onCancel: () => void }) {
  return (
    <ConfirmDialog
      title={translate("signOut.title")}
      description={translate("signOut.desc")}
      confirmLabel={translate("auth.signOut")}
      onCancel={onCancel}
      onConfirm={() => {
        onCancel();
        // A failure of the host command reaches the failure overlay; the screen stays.
        void signOut();
      }}
    />
  );
}
