// What the connection screen says when the system refused to open a port:
// who may open it and how this user gets there, in the user's language.

import type { PortAccess } from "../logic/hostPayloads";

export const ACCESS_JOIN_GROUP =
  "Accès refusé : l'utilisateur {user} ne peut pas ouvrir {port}, réservé au groupe {group}. Ajoutez-le à ce groupe avec la commande ci-dessous, puis fermez la session et reconnectez-vous : un nouveau groupe ne compte qu'à partir de la connexion suivante.";
export const ACCESS_NEW_LOGIN =
  "Accès refusé : l'utilisateur {user} fait partie du groupe {group}, qui peut ouvrir {port}, mais cette session a commencé avant. Fermez la session, reconnectez-vous, puis connectez à nouveau.";
export const ACCESS_ADMINISTRATOR =
  "Accès refusé : l'utilisateur {user} ne peut pas ouvrir {port}, et aucun groupe qu'il pourrait rejoindre ne le permet. Demandez l'accès à ce port à l'administrateur de l'ordinateur (par une règle udev, par exemple).";
export const ACCESS_COMMAND_LABEL = "Commande à exécuter dans un terminal :";

/** `word` as one word of a POSIX shell command line, quoted only when needed. */
export function shellWord(word: string): string {
  if (/^[A-Za-z0-9_.@%+=:,/-]+$/.test(word)) return word;
  return `'${word.replace(/'/g, `'\\''`)}'`;
}

export interface PortAccessHelp {
  explanation: string;
  /** The command that adds the user to the port's group; null when joining would not help. */
  command: string | null;
}

export function portAccessHelp(access: PortAccess, t: (key: string) => string): PortAccessHelp {
  const fill = (key: string) => t(key).replace(/\{(user|port|group)\}/g, (_, name: "user" | "port" | "group") => access[name] ?? "");
  if (access.group !== null && access.fix === "join-group") {
    return {
      explanation: fill(ACCESS_JOIN_GROUP),
      command: `sudo usermod -aG ${shellWord(access.group)} ${shellWord(access.user)}`,
    };
  }
  if (access.group !== null && access.fix === "new-login") return { explanation: fill(ACCESS_NEW_LOGIN), command: null };
  return { explanation: fill(ACCESS_ADMINISTRATOR), command: null };
}
