// Texts of the tool views in both languages. The English texts are the product's own words for
// tool activity; the Russian ones say the same. "{...}" places are filled in by the views.
import { addStrings, type CountForms } from "../../shared/i18n/i18n";

export const CALLS: CountForms = { ru: ["вызов", "вызова", "вызовов"], en: ["call", "calls"] };

export const TOOL_CALLS: CountForms = {
  ru: ["вызов инструмента", "вызова инструментов", "вызовов инструментов"],
  en: ["tool call", "tool calls"],
};

addStrings({
  // The bold word of a tool card's header.
  "tools.read": { ru: "Чтение", en: "Read" },
  "tools.write": { ru: "Запись", en: "Write" },
  "tools.edit": { ru: "Правка", en: "Edit" },
  "tools.list": { ru: "Список", en: "List" },
  "tools.search": { ru: "Поиск", en: "Search" },
  "tools.run": { ru: "Запуск", en: "Run" },
  "tools.working": { ru: "Работаю...", en: "Working..." },
  "tools.wait": { ru: "Ожидание", en: "Wait" },
  "tools.getTask": { ru: "Задача", en: "Get task" },
  "tools.listTasks": { ru: "Список задач", en: "List tasks" },
  "tools.editNotebook": { ru: "Правка блокнота", en: "Edit notebook" },
  // Titles of a folded run of calls.
  "tools.group.edit": { ru: "Правка файлов", en: "Editing files" },
  "tools.group.run": { ru: "Выполнение команд", en: "Running commands" },
  "tools.group.explore": { ru: "Изучение проекта", en: "Exploring project" },
  // Sub-agents.
  "tools.agent": { ru: "Агент", en: "Agent" },
  "tools.agent.explore": { ru: "Разведка", en: "Explore" },
  "tools.agent.plan": { ru: "План", en: "Plan" },
  "tools.agent.working": { ru: "работает...", en: "working..." },
  "tools.agent.background": { ru: "фон", en: "bg" },
  "tools.agent.background.title": { ru: "Работает в фоне", en: "Runs in the background" },
  "tools.now.reading": { ru: "читает {name}", en: "reading {name}" },
  "tools.now.editing": { ru: "правит {name}", en: "editing {name}" },
  "tools.now.searching": { ru: "ищет «{pattern}»", en: 'searching "{pattern}"' },
  "tools.now.finding": { ru: "ищет файлы {pattern}", en: "finding {pattern}" },
  "tools.now.listing": { ru: "смотрит {name}", en: "listing {name}" },
  "tools.child.read": { ru: "Чтение {name}", en: "Read {name}" },
  "tools.child.edit": { ru: "Правка {name}", en: "Edit {name}" },
  "tools.child.write": { ru: "Запись {name}", en: "Write {name}" },
  "tools.child.search": { ru: "Поиск «{pattern}»", en: 'Search "{pattern}"' },
  "tools.child.find": { ru: "Поиск файлов {pattern}", en: "Find {pattern}" },
  "tools.child.list": { ru: "Список {name}", en: "List {name}" },
  "tools.child.unknown": { ru: "неизвестно", en: "unknown" },
  // Marks and badges.
  "tools.status.done": { ru: "готово", en: "done" },
  "tools.status.failed": { ru: "ошибка", en: "failed" },
  "tools.status.running": { ru: "выполняется", en: "running" },
  "tools.countdownDone": { ru: "готово", en: "done" },
  "tools.countdown": { ru: "{seconds} с", en: "{seconds}s" },
  "tools.exit": { ru: "код {code}", en: "exit {code}" },
  "tools.ownAnswer": { ru: "Свой вариант...", en: "Your own answer..." },
});
