/* The code that start-up never runs, apart from the code it runs: the new-service form and the
   delete dialog with their wording of refusals and outcomes, the toolkit's form, field, line
   editor, dialog and line breaking that only they use, and the creation and removal with what
   only they call. Put together after .text, it fills pages of its own, which start-up (and the
   kernel's read-ahead around what start-up touches) leaves on the disk.

   Of the files named, only their own functions (.text) move: inline and template functions (.text.NAME, one
   copy kept for all files that use them) and static initializers (.text.startup) stay where
   they are. GNU ld: INSERT keeps the default script and adds this section to it. */
SECTIONS
{
  .text.cold :
  {
    /* What the compiler itself found cold in every file: functions marked cold and what only
       they call, the parts of functions that run only on a failure (a throw, an abort). */
    *(.text.unlikely .text.*_unlikely .text.unlikely.*)
    *libtolvane_ui.a:new_service_form.cpp.o(.text)
    *libtolvane_ui.a:delete_dialog.cpp.o(.text)
    *libtolvane_ui.a:call_progress.cpp.o(.text)
    *libtolvane_tui.a:form.cpp.o(.text)
    *libtolvane_tui.a:input_field.cpp.o(.text)
    *libtolvane_tui.a:line_editor.cpp.o(.text)
    *libtolvane_tui.a:modal.cpp.o(.text)
    *libtolvane_tui.a:dialog_frame.cpp.o(.text)
    *libtolvane_tui.a:line_breaking.cpp.o(.text)
    *libtolvane_unit.a:creation.cpp.o(.text)
    *libtolvane_unit.a:creation_plan.cpp.o(.text)
    *libtolvane_unit.a:creation_watch.cpp.o(.text)
    *libtolvane_unit.a:cut_leftovers.cpp.o(.text)
    *libtolvane_unit.a:removal.cpp.o(.text)
    *libtolvane_unit.a:removal_plan.cpp.o(.text)
    *libtolvane_unit.a:dependency_types.cpp.o(.text)
    *libtolvane_unit.a:install_section.cpp.o(.text)
    *libtolvane_unit.a:spawning_sockets.cpp.o(.text)
    *libtolvane_unit.a:drop_in_settings.cpp.o(.text)
    *libtolvane_unit.a:removal_checks.cpp.o(.text)
    *libtolvane_unit.a:assembled_unit.cpp.o(.text)
    *libtolvane_unit.a:file_replace.cpp.o(.text)
    *libtolvane_unit.a:user_database.cpp.o(.text)
  }
}
INSERT AFTER .text;
