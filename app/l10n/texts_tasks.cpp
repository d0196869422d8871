// Texts of the tasks screen and the task sheet.
#include "l10n/catalogue.h"

namespace murvello::l10n {
namespace {

// Rows are key, English, Portuguese. Each repeat choice has two rows, a capitalised Label and a
// lower-case Meta, so a new choice needs both. The limits of 50 tasks and 60 characters are
// written into the sentences and have no slot; if either limit changes, the texts must be edited
// by hand in both languages. The 50 appears twice, because tasksLimitReached and tasksTooMany
// carry the same sentence under separate keys. In tasksRewardBreath the plus sign is part of the
// text, so the value goes in without a sign: 10 gives "+10 Breath". The plural table below is
// registered after this one.
const bool registered_tasks = registerTexts({
    {"tasksTitle", "Tasks", "Tarefas"},
    {"tasksIconBook", "Book", "Livro"},
    {"tasksIconStudy", "Study", "Estudo"},
    {"tasksIconWorkout", "Workout", "Exercício"},
    {"tasksIconWalk", "Walk", "Caminhada"},
    {"tasksIconMind", "Mind", "Mente"},
    {"tasksIconMusic", "Music", "Música"},
    {"tasksIconArt", "Art", "Arte"},
    {"tasksIconSun", "Sun", "Sol"},
    {"tasksIconWater", "Water", "Água"},
    {"tasksIconMeal", "Meal", "Refeição"},
    {"tasksIconBike", "Bike", "Bicicleta"},
    {"tasksIconHeart", "Heart", "Coração"},
    {"tasksRepeatDailyLabel", "Every day", "Todo dia"},
    {"tasksRepeatWeekdaysLabel", "Weekdays", "Dias úteis"},
    {"tasksRepeatOnceLabel", "Once", "Uma vez"},
    {"tasksRepeatDailyMeta", "every day", "todo dia"},
    {"tasksRepeatWeekdaysMeta", "weekdays", "dias úteis"},
    {"tasksRepeatOnceMeta", "once", "uma vez"},
    {"tasksRewardBreath", "+%1 Breath", "+%1 de Vezedo"},
    {"tasksSuggestionWalk", "Walk for 15 minutes", "Caminhar 15 minutos"},
    {"tasksSuggestionRead", "Read 10 pages", "Ler 10 páginas"},
    {"tasksSuggestionScreenFree", "Go 20 minutes screen-free", "Ficar 20 minutos sem tela"},
    {"tasksSuggestionSemantics", "Create the task %1", "Criar a tarefa %1"},
    {"tasksEmptyTitle", "No tasks yet", "Nenhuma tarefa ainda"},
    {"tasksEmptyBody", "Tasks you create show up here, with the Breath each one earns.",
     "As tarefas que você criar aparecem aqui, com o Vezedo que cada uma rende."},
    {"tasksToGetStarted", "TO GET STARTED", "PARA COMEÇAR"},
    {"tasksMyTasks", "MY TASKS", "MINHAS TAREFAS"},
    {"tasksInTotal", "%1 in total", "%1 no total"},
    {"tasksCreate", "Create task", "Criar tarefa"},
    {"tasksLimitReached", "You've reached 50 tasks. Delete one to create another.",
     "Você chegou a 50 tarefas. Apague uma para criar outra."},
    {"tasksNote", "Every task you finish earns Breath — the minutes that unlock what's blocked.",
     "Cada tarefa concluída rende Vezedo — os minutos que destravam o que está bloqueado."},
    {"tasksToday", "Today", "Hoje"},
    {"tasksDoneOfDue", "%1 of %2", "%1 de %2"},
    {"tasksNoneDoneYet", "None done yet today.", "Nenhuma concluída ainda hoje."},
    {"tasksDoneTodayEarned", "Done today · earned %1 min of Breath", "Concluída hoje · rendeu %1 min de Vezedo"},
    {"tasksOnlyWeekdays", "This task only counts on weekdays.", "Esta tarefa vale só nos dias úteis."},
    {"tasksEditHint", "edit the task", "editar a tarefa"},
    {"tasksEditTip", "Right-click or press and hold to edit the task",
     "Clique com o botão direito ou segure para editar a tarefa"},
    {"tasksCouldNotSave", "Couldn't save the task right now.", "Não foi possível salvar a tarefa agora."},
    {"tasksSheetNewTitle", "New task", "Nova tarefa"},
    {"tasksSheetEditTitle", "Edit task", "Editar tarefa"},
    {"tasksSheetClose", "Close", "Fechar"},
    {"tasksSheetName", "NAME", "NOME"},
    {"tasksSheetNameHint", "Read 10 pages of a book", "Ler 10 páginas de livro"},
    {"tasksSheetIcon", "ICON", "ÍCONE"},
    {"tasksSheetIconSemantics", "Icon: %1", "Ícone: %1"},
    {"tasksSheetRepeat", "REPEAT", "REPETIR"},
    {"tasksSheetReward", "REWARD", "RECOMPENSA"},
    {"tasksSheetSave", "Save", "Salvar"},
    {"tasksSheetDelete", "Delete task", "Apagar tarefa"},
    {"tasksNameEmpty", "Give the task a name.", "Dê um nome à tarefa."},
    {"tasksNameTooLong", "Use up to 60 characters.", "Use até 60 caracteres."},
    {"tasksTooMany", "You've reached 50 tasks. Delete one to create another.",
     "Você chegou a 50 tarefas. Apague uma para criar outra."},
    {"tasksMissing", "This task no longer exists.", "Esta tarefa não existe mais."},
    {"tasksDeleteTitle", "Delete this task?", "Apagar esta tarefa?"},
    {"tasksDeleteBody", "It leaves your list. The Breath it already earned stays in your wallet.",
     "Ela sai da sua lista. O Vezedo que ela já rendeu continua na carteira."},
    {"tasksDeleteConfirm", "Delete", "Apagar"},
});

// A zero form and an other form (the one form repeats it): the count of
// tasks left; %2 is the minutes earned.
const bool registeredPlurals_tasks = registerPlurals({
    {"tasksTodayLine",
     {"+%2 Breath today · all done", "+%2 Breath today · %1 still to go", "+%2 Breath today · %1 still to go"},
     {"+%2 de Vezedo hoje · todas feitas", "+%2 de Vezedo hoje · %1 ainda de pé",
      "+%2 de Vezedo hoje · %1 ainda de pé"}},
});

}  // namespace
}  // namespace murvello::l10n
